"""Writes the runtime docstrings from the stubs, so that help() and IPython's `?` show the same
numpydoc text as editors and type checkers.

    python docstrings.py quelm-stubs/__init__.pyi docstrings.hpp
    python docstrings.py --python _docstrings.py quelm-stubs/__init__.pyi quelm-stubs/windows.pyi

The first form writes a C++ header for the compiled core: `docs::NAME[i]`, the docstring of the
i-th definition of every public function (overloads in order), and for every public class
`docs::NAME[0]` and, for each of its public methods, `docs::NAME_METHOD[0]`. The second writes
the package's module `quelm._docstrings`: DOCS maps "quelm", "quelm.windows", "quelm.fsst",
"quelm.TransformResult", "quelm.TransformResult.invert", ... to their text. An overloaded
function's text is its first form's, then for each further form its call and its text.
"""

import ast
import copy
import sys
from pathlib import Path


def definitions(stub: Path) -> dict[str, list[ast.FunctionDef]]:
    found: dict[str, list[ast.FunctionDef]] = {}
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            found.setdefault(node.name, []).append(node)
    return found


def call_text(function: ast.FunctionDef) -> str:
    """`name(a, b=1, *, c=None)`: the call without its annotations."""
    args = copy.deepcopy(function.args)
    for arg in args.posonlyargs + args.args + args.kwonlyargs:
        arg.annotation = None
    for arg in (args.vararg, args.kwarg):
        if arg is not None:
            arg.annotation = None
    return f"{function.name}({ast.unparse(args)})"


def joined(functions: list[ast.FunctionDef]) -> str:
    texts = [ast.get_docstring(functions[0], clean=True) or ""]
    for later in functions[1:]:
        texts.append(call_text(later) + "\n\n" + (ast.get_docstring(later, clean=True) or ""))
    return "\n\n\n".join(texts)


def write_if_changed(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def write_header(stub: Path, header: Path) -> None:
    docs: dict[str, list[str]] = {}
    for name, functions in definitions(stub).items():
        for function in functions:
            doc = ast.get_docstring(function, clean=True) or ""
            if ")doc\"" in doc:
                raise SystemExit(f"{stub}: the docstring of {name} holds the delimiter")
            docs.setdefault(name, []).append(doc)
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            # A class's own text as docs::NAME, its public methods' as docs::NAME_METHOD.
            docs.setdefault(node.name, []).append(ast.get_docstring(node, clean=True) or "")
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
                    text = ast.get_docstring(item, clean=True) or ""
                    if ")doc\"" in text:
                        raise SystemExit(f"{stub}: the docstring of {node.name}.{item.name} "
                                         "holds the delimiter")
                    docs.setdefault(f"{node.name}_{item.name}", []).append(text)
    lines = [
        f"// Written by python/docstrings.py from {stub.name}; do not edit.",
        "#pragma once",
        "",
        "namespace quelm::python::docs {",
        "",
    ]
    for name, texts in docs.items():
        entries = ",\n".join(f'    R"doc({text})doc"' for text in texts)
        lines.append(f"inline constexpr const char* {name}[] = {{\n{entries}}};\n")
    lines.append("}  // namespace quelm::python::docs")
    write_if_changed(header, "\n".join(lines) + "\n")


def class_members(node: ast.ClassDef, classes: dict[str, ast.ClassDef]) -> list[ast.stmt]:
    """A class's own members and those of its bases defined in the same stub (a base's first,
    so that the class's own take their place)."""
    inherited: list[ast.stmt] = []
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            inherited += class_members(classes[base.id], classes)
    own = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
    return [m for m in inherited if not (isinstance(m, ast.FunctionDef) and m.name in own)] + list(
        node.body)


def write_python(output: Path, stubs: list[Path]) -> None:
    docs: dict[str, str] = {}
    for stub in stubs:
        module = "quelm" if stub.stem == "__init__" else f"quelm.{stub.stem}"
        tree = ast.parse(stub.read_text(encoding="utf-8"))
        docs[module] = ast.get_docstring(tree, clean=True) or ""
        for name, functions in definitions(stub).items():
            docs[f"{module}.{name}"] = joined(functions)
        classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
        for node in tree.body:
            if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                docs[f"{module}.{node.name}"] = ast.get_docstring(node, clean=True) or ""
                members: dict[str, list[ast.FunctionDef]] = {}
                for member in class_members(node, classes):
                    if isinstance(member, ast.FunctionDef) and not member.name.startswith("_"):
                        members.setdefault(member.name, []).append(member)
                for name, functions in members.items():
                    docs[f"{module}.{node.name}.{name}"] = joined(functions)
    lines = [f"# Written by python/docstrings.py from {', '.join(s.name for s in stubs)}; "
             "do not edit.", "", "DOCS = {"]
    lines += [f"    {key!r}: {text!r}," for key, text in docs.items()]
    lines.append("}")
    write_if_changed(output, "\n".join(lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "--python":
        write_python(Path(sys.argv[2]), [Path(p) for p in sys.argv[3:]])
    else:
        write_header(Path(sys.argv[1]), Path(sys.argv[2]))
