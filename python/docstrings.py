"""Writes the runtime docstrings of the module from its stubs, so that help() and IPython's `?`
show the same numpydoc text as editors and type checkers.

    python docstrings.py quelm-stubs/__init__.pyi docstrings.hpp

For every public function of the stub file the header gets `docs::NAME[i]`, the docstring of its
i-th definition (overloads in order); for every public class, `docs::NAME[0]` and, for each of its
public methods, `docs::NAME_METHOD[0]`.
"""

import ast
import sys
from pathlib import Path


def main(stub: Path, header: Path) -> None:
    docs: dict[str, list[str]] = {}
    for node in ast.parse(stub.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            doc = ast.get_docstring(node, clean=True) or ""
            if ")doc\"" in doc:
                raise SystemExit(f"{stub}: the docstring of {node.name} holds the delimiter")
            docs.setdefault(node.name, []).append(doc)
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            # A class's own text as docs::NAME, its public methods' as docs::NAME_METHOD.
            docs.setdefault(node.name, []).append(ast.get_docstring(node, clean=True) or "")
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
                    text = ast.get_docstring(item, clean=True) or ""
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
    header.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines) + "\n"
    if not header.exists() or header.read_text(encoding="utf-8") != text:
        header.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
