"""The typed signatures shipped in quelm-stubs: mypy accepts real use and refuses misuse, every
stub signature agrees with the one the module itself registers, and the stubs' docs hold."""

import ast
import copy
import doctest
import inspect
import os
import re
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from types import ModuleType

import pytest

import quelm

ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "python" / "quelm-stubs"
EXAMPLE = ROOT / "examples" / "typing_example.py"

REQUIRED = ("required",)

# One parameter: (kind, name, default), the default as (type name, repr) or REQUIRED.
Parameter = tuple[str, str, tuple[str, ...]]
# One signature (one overload): its parameters and the kind of what it returns.
Signature = tuple[tuple[Parameter, ...], str]


# ---------------------------------------------------------------------------------------------
# Reading signatures: from the stubs' syntax trees, and from the module's own signature lines.


def default_of(node: ast.expr) -> tuple[str, ...]:
    try:
        value = ast.literal_eval(node)
    except ValueError:
        return ("expression", ast.unparse(node))
    return (type(value).__name__, repr(value))


def outer_name(node: ast.expr) -> str:
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        return node.attr
    return ""


def result_kind(node: ast.expr | None, aliases: dict[str, ast.expr]) -> str:
    """'tuple', 'array' or the annotation's text, seeing through aliases and Annotated."""
    if node is None:
        return "unannotated"
    if isinstance(node, ast.Name) and node.id in aliases:
        return result_kind(aliases[node.id], aliases)
    base = node.value if isinstance(node, ast.Subscript) else node
    name = outer_name(base)
    if name == "Annotated" and isinstance(node, ast.Subscript):
        inner = node.slice.elts[0] if isinstance(node.slice, ast.Tuple) else node.slice
        return result_kind(inner, aliases)
    if name in ("tuple", "Tuple"):
        return "tuple"
    if name in ("NDArray", "ndarray"):
        return "array"
    return ast.unparse(node)


def signature_of(function: ast.FunctionDef, aliases: dict[str, ast.expr]) -> Signature:
    args = function.args
    positional = [("positional-only", a) for a in args.posonlyargs]
    positional += [("positional-or-keyword", a) for a in args.args]
    first_default = len(positional) - len(args.defaults)
    parameters: list[Parameter] = []
    for index, (kind, arg) in enumerate(positional):
        if index >= first_default:
            parameters.append((kind, arg.arg, default_of(args.defaults[index - first_default])))
        else:
            parameters.append((kind, arg.arg, REQUIRED))
    if args.vararg is not None:
        parameters.append(("*args", args.vararg.arg, REQUIRED))
    for arg, value in zip(args.kwonlyargs, args.kw_defaults):
        default = REQUIRED if value is None else default_of(value)
        parameters.append(("keyword-only", arg.arg, default))
    if args.kwarg is not None:
        parameters.append(("**kwargs", args.kwarg.arg, REQUIRED))
    return tuple(parameters), result_kind(function.returns, aliases)


def stub_functions(tree: ast.Module, problems: list[str], where: str) -> dict[str, list[Signature]]:
    aliases = {
        node.target.id: node.value
        for node in tree.body
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value
    }
    definitions: dict[str, list[ast.FunctionDef]] = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            definitions.setdefault(node.name, []).append(node)
    functions = {}
    for name, defs in definitions.items():
        overloaded = ["overload" in map(outer_name, d.decorator_list) for d in defs]
        if len(defs) > 1 and not all(overloaded):
            problems.append(f"{where}.{name}: defined {len(defs)} times, not all with @overload")
        if len(defs) == 1 and overloaded[0]:
            problems.append(f"{where}.{name}: a single @overload")
        functions[name] = [signature_of(d, aliases) for d in defs]
    return functions


KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "positional-only",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional-or-keyword",
    inspect.Parameter.VAR_POSITIONAL: "*args",
    inspect.Parameter.KEYWORD_ONLY: "keyword-only",
    inspect.Parameter.VAR_KEYWORD: "**kwargs",
}


def runtime_signature(function: Callable) -> Signature:
    """The signature the interpreter sees (inspect.signature), in the stubs' terms; the return
    annotation is text (the package does not evaluate its annotations)."""
    signature = inspect.signature(function)
    parameters = []
    for parameter in signature.parameters.values():
        default = parameter.default
        shown = REQUIRED if default is inspect.Parameter.empty else (type(default).__name__,
                                                                     repr(default))
        parameters.append((KINDS[parameter.kind], parameter.name, shown))
    returns = signature.return_annotation
    if returns is inspect.Signature.empty:
        kind = "unannotated"
    else:
        kind = result_kind(ast.parse(str(returns), mode="eval").body, {})
    return tuple(parameters), kind


def runtime_functions(module: ModuleType) -> dict[str, list[Signature]]:
    functions = {}
    for name, value in vars(module).items():
        if name.startswith("_") or isinstance(value, (ModuleType, type)):
            continue  # classes are documented in the stubs but not compared here
        assert callable(value), f"{module.__name__}.{name} is not a function"
        functions[name] = [runtime_signature(value)]
    return functions


def merged(signatures: list[Signature], where: str, problems: list[str]) -> Signature:
    """The one signature that takes every overload: their parameters in order, a parameter that
    some overload lacks defaulting to None. Overloads are listed from the fewest parameters."""
    counts = [len(parameters) for parameters, _ in signatures]
    if counts != sorted(counts):
        problems.append(f"{where}: overloads not listed from the shortest, {counts}")
    names: list[str] = []
    found: dict[str, list[Parameter]] = {}
    for parameters, _ in signatures:
        for parameter in parameters:
            if parameter[1] not in found:
                names.append(parameter[1])
            found.setdefault(parameter[1], []).append(parameter)
    parameters_out = []
    for name in names:
        forms = set(found[name])
        kinds = {kind for kind, _, _ in forms}
        if len(kinds) > 1:
            problems.append(f"{where}: {name} is {sorted(kinds)} in different overloads")
        if len(found[name]) < len(signatures):
            parameters_out.append((kinds.pop(), name, ("NoneType", "None")))
        elif len(forms) == 1:
            parameters_out.append(forms.pop())
        else:
            problems.append(f"{where}: {name} has different defaults in different overloads")
            parameters_out.append(sorted(forms)[0])
    results = {result for _, result in signatures}
    if len(results) > 1:
        problems.append(f"{where}: overloads return {sorted(results)}")
    order = list(KINDS.values())
    parameters_out.sort(key=lambda parameter: order.index(parameter[0]))  # stable
    return tuple(parameters_out), sorted(results)[0]


def stub_classes(tree: ast.Module) -> set[str]:
    return {n.name for n in tree.body if isinstance(n, ast.ClassDef) and not n.name.startswith("_")}


def stub_files() -> dict[str, Path]:
    return {
        "quelm" if path.stem == "__init__" else f"quelm.{path.stem}": path
        for path in sorted(STUBS.glob("*.pyi"))
    }


def stub_trees() -> dict[str, ast.Module]:
    return {name: ast.parse(path.read_text(), str(path)) for name, path in stub_files().items()}


def runtime_modules() -> dict[str, ModuleType]:
    modules = {"quelm": quelm}
    for name, value in vars(quelm).items():
        if name.startswith("_"):
            continue  # the compiled core is private: the package's modules are the interface
        if isinstance(value, ModuleType) and value.__name__ == f"quelm.{name}":
            modules[value.__name__] = value
    return modules


def show(signature: Signature) -> str:
    parameters, result = signature
    texts = []
    for kind, name, default in parameters:
        text = name if default == REQUIRED else f"{name}={default[1]}"
        texts.append(text if kind == "positional-or-keyword" else f"{text} [{kind}]")
    return f"({', '.join(texts)}) -> {result}"


def differences(trees: dict[str, ast.Module], modules: dict[str, ModuleType]) -> list[str]:
    """Every way in which the stubs disagree with the module; empty when they agree."""
    problems: list[str] = []
    for name in sorted(modules.keys() - trees.keys()):
        problems.append(f"{name}: a module without stubs")
    for name in sorted(trees.keys() - modules.keys()):
        problems.append(f"{name}: stubs for a module that does not exist")
    for module_name in sorted(trees.keys() & modules.keys()):
        stubbed = stub_functions(trees[module_name], problems, module_name)
        actual = runtime_functions(modules[module_name])
        classes = {n for n, v in vars(modules[module_name]).items()
                   if isinstance(v, type) and not n.startswith("_")}
        for name in sorted(classes ^ stub_classes(trees[module_name])):
            side = "module" if name in classes else "stubs"
            problems.append(f"{module_name}.{name}: a class only in the {side}")
        for name in sorted(stubbed.keys() | actual.keys()):
            where = f"{module_name}.{name}"
            if name not in stubbed:
                problems.append(f"{where}: in the module, missing from the stubs")
            elif name not in actual:
                problems.append(f"{where}: in the stubs, not in the module")
            else:
                stub = merged(stubbed[name], where, problems)
                real = actual[name][0]
                if stub != real:
                    problems.append(f"{where}: stubs {show(stub)}, module {show(real)}")
        for name in sorted(classes & stub_classes(trees[module_name])):
            cls = vars(modules[module_name])[name]
            if cls.__module__ == module_name:  # the package's own classes, not the core's
                problems += method_differences(trees[module_name], cls, f"{module_name}.{name}")
    return problems


def is_method(name: str) -> bool:
    return not name.startswith("_") or name in ("__init__", "__call__")


def stub_members(node: ast.ClassDef, classes: dict[str, ast.ClassDef]) -> list[ast.stmt]:
    """A stub class's members with those of its bases in the same stub (the class's own last,
    so that they take the place of a base's)."""
    members: list[ast.stmt] = []
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            members += stub_members(classes[base.id], classes)
    return members + list(node.body)


def method_differences(tree: ast.Module, cls: type, where: str) -> list[str]:
    """The parameters of a class's methods in the stubs against the class's own (the return
    annotations of methods are the stubs' alone)."""
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    stubbed = {
        d.name: signature_of(d, {})[0] for d in stub_members(classes[cls.__name__], classes)
        if isinstance(d, ast.FunctionDef) and is_method(d.name)
        and "property" not in map(outer_name, d.decorator_list)
    }
    actual = {
        name: runtime_signature(value)[0] for name, value in inspect.getmembers(cls)
        if is_method(name) and inspect.isfunction(value)
    }
    problems = []
    for name in sorted(stubbed.keys() | actual.keys()):
        if name not in stubbed:
            problems.append(f"{where}.{name}: in the module, missing from the stubs")
        elif name not in actual:
            problems.append(f"{where}.{name}: in the stubs, not in the module")
        elif stubbed[name] != actual[name]:
            problems.append(f"{where}.{name}: stubs {show((stubbed[name], ''))}, module "
                            f"{show((actual[name], ''))}")
    return problems


# ---------------------------------------------------------------------------------------------
# The stubs against the module.


def test_stub_signatures_match_the_module():
    assert differences(stub_trees(), runtime_modules()) == []


def defs_named(tree: ast.Module, name: str) -> list[ast.FunctionDef]:
    return [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == name]


def rename_first_parameter(trees):
    defs_named(trees["quelm"], "fsst")[0].args.args[0].arg = "x"


def swap_parameters(trees):
    args = defs_named(trees["quelm.windows"], "kaiser")[0].args.args
    args[0], args[1] = args[1], args[0]


def change_default(trees):
    defs_named(trees["quelm"], "wsst")[0].args.defaults[-1] = ast.Constant(1e-05)


def float_for_int_default(trees):
    defs_named(trees["quelm"], "wsst")[0].args.defaults[-2] = ast.Constant(32.0)


def ellipsis_default(trees):
    defs_named(trees["quelm.windows"], "gaussian")[0].args.defaults[0] = ast.Constant(...)


def drop_default(trees):
    defs_named(trees["quelm"], "fsst")[0].args.defaults.clear()


def keyword_only(trees):
    args = defs_named(trees["quelm"], "fsst")[0].args
    args.kwonlyargs.append(args.args.pop())
    args.kw_defaults.append(args.defaults.pop())


def add_parameter(trees):
    function = defs_named(trees["quelm.windows"], "hann")[0]
    function.args.args.append(copy.deepcopy(function.args.args[0]))
    function.args.args[-1].arg = "sym"
    function.args.defaults.append(ast.Constant(True))


def swap_overloads(trees):
    body = trees["quelm"].body
    first, second = (body.index(d) for d in defs_named(trees["quelm"], "ifsst"))
    body[first], body[second] = body[second], body[first]


def drop_overload(trees):
    trees["quelm"].body.remove(defs_named(trees["quelm"], "iwsst")[1])


def drop_overload_decorator(trees):
    defs_named(trees["quelm"], "iwsst")[1].decorator_list.clear()


def drop_function(trees):
    trees["quelm.windows"].body.remove(defs_named(trees["quelm.windows"], "hamming")[0])


def add_function(trees):
    extra = copy.deepcopy(defs_named(trees["quelm.windows"], "hann")[0])
    extra.name = "blackman"
    trees["quelm.windows"].body.append(extra)


def drop_submodule(trees):
    del trees["quelm.windows"]


def array_for_tuple(trees):
    defs_named(trees["quelm"], "wsst")[0].returns = defs_named(trees["quelm"], "iwsst")[0].returns


def method_default_changed(trees):
    node = next(n for n in trees["quelm"].body if isinstance(n, ast.ClassDef) and n.name == "WSST")
    init = next(d for d in node.body if isinstance(d, ast.FunctionDef) and d.name == "__init__")
    init.args.kw_defaults[0] = ast.Constant(16)


def tuple_for_array(trees):
    returns = ast.parse("tuple[int, int]", mode="eval").body
    defs_named(trees["quelm.windows"], "hann")[0].returns = returns


@pytest.mark.parametrize(
    "mutate, names",
    [
        (rename_first_parameter, "quelm.fsst"),
        (swap_parameters, "quelm.windows.kaiser"),
        (change_default, "quelm.wsst"),
        (float_for_int_default, "quelm.wsst"),
        (ellipsis_default, "quelm.windows.gaussian"),
        (drop_default, "quelm.fsst"),
        (keyword_only, "quelm.fsst"),
        (add_parameter, "quelm.windows.hann"),
        (swap_overloads, "quelm.ifsst"),
        (drop_overload, "quelm.iwsst"),
        (drop_overload_decorator, "quelm.iwsst"),
        (drop_function, "quelm.windows.hamming"),
        (add_function, "quelm.windows.blackman"),
        (drop_submodule, "quelm.windows"),
        (array_for_tuple, "quelm.wsst"),
        (tuple_for_array, "quelm.windows.hann"),
        (method_default_changed, "quelm.WSST.__init__"),
    ],
    ids=lambda value: getattr(value, "__name__", None),
)
def test_comparison_finds_each_kind_of_disagreement(mutate: Callable, names: str):
    trees = stub_trees()
    mutate(trees)
    problems = differences(trees, runtime_modules())
    assert problems, f"{mutate.__name__} went unnoticed"
    assert all(p.startswith(names) for p in problems), problems


def test_runtime_signatures_are_read_with_kinds_and_defaults():
    ifsst = runtime_functions(quelm)["ifsst"]
    assert [(p[0], p[1]) for p in ifsst[0][0]][2:5] == [
        ("positional-or-keyword", "frequencies"), ("positional-or-keyword", "freqrange"),
        ("keyword-only", "fft_size")]
    assert runtime_functions(quelm.windows)["gaussian"] == [
        (
            (
                ("positional-or-keyword", "length", REQUIRED),
                ("positional-or-keyword", "sigma", ("float", "0.0")),
            ),
            "array",
        )
    ]


def test_installed_stubs_are_the_ones_in_the_repository():
    installed = Path(quelm.__file__).parents[1] / "quelm-stubs"
    assert installed.is_dir(), f"no stubs beside {quelm.__file__}"
    names = sorted(p.name for p in STUBS.glob("*.pyi"))
    assert sorted(p.name for p in installed.iterdir()) == names
    for path in STUBS.glob("*.pyi"):
        assert (installed / path.name).read_bytes() == path.read_bytes(), (
            f"{path.name} changed since the module was installed"
        )


# ---------------------------------------------------------------------------------------------
# mypy on real use and on misuse.


def run_mypy(path: Path) -> subprocess.CompletedProcess[str]:
    pytest.importorskip("mypy")
    cache = ROOT / "build" / "mypy-cache"
    cache.mkdir(parents=True, exist_ok=True)
    environment = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-color-output", "--cache-dir", str(cache),
         str(path)],
        cwd=ROOT,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_mypy_accepts_the_example_of_every_function():
    result = run_mypy(EXAMPLE)
    assert result.returncode == 0, result.stdout + result.stderr
    # The example calls every function of the module.
    source = EXAMPLE.read_text()
    for module_name, module in runtime_modules().items():
        for name in runtime_functions(module):
            call = f"{module_name}.{name}("
            assert call in source, f"the example does not call {call[:-1]}"


def test_example_runs():
    completed = subprocess.run(
        [sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=120
    )
    assert completed.returncode == 0, completed.stderr


MISUSE_PRELUDE = """\
import numpy as np
import quelm

signal = np.zeros(64)
window = quelm.windows.hann(16)
spectrum, frequencies, times = quelm.fsst(signal, 1000.0, window)
"""

# Each line is refused by mypy with the given error code, and by the module at run time.
MISUSE = [
    ("quelm.windows.hann(16.0)", "arg-type", TypeError),
    ("quelm.windows.kaiser(64, 8.6, 1.0)", "call-arg", TypeError),
    ("quelm.fsst(signal, '1000', window)", "arg-type", TypeError),
    ("quelm.fsst(signal, 1000.0, window, thresh=1e-6)", "call-arg", TypeError),
    ("quelm.ifsst(spectrum, window, frequencies)", "call-overload", TypeError),
    ("quelm.iwsst(spectrum, frequencies, (1.0, 2.0, 3.0))", "arg-type", TypeError),
    ("quelm.wsst(signal, 1000.0, num_voices=32.0)", "arg-type", TypeError),
    ("quelm.ridges(spectrum, frequencies, num_ridges=2.0)", "arg-type", TypeError),
    ("quelm.wsst(signal, 1000.0, wavelet=3)", "arg-type", TypeError),
    ("quelm.wsst(signal, 1000.0, scaling='amp')", "arg-type", ValueError),
    ("quelm.wsst(signal, 1000.0, 'amor', 32, None, 'amplitude')", "call-arg", TypeError),
    ("only_two, values = quelm.wsst(signal, 1000.0)", "misc", ValueError),
    ("quelm.spectrogram(signal, 1000.0, window)", "attr-defined", AttributeError),
    ("quelm.fsst(signal, 1000.0, window, 1e-6, 4)", "call-arg", TypeError),
    ("quelm.wsst(signal, 1000.0, padding='edge')", "arg-type", ValueError),
    ("quelm.cwt(signal, 1000.0, hop=2.0)", "arg-type", TypeError),
]


def test_mypy_refuses_what_the_module_refuses(tmp_path):
    lines = MISUSE_PRELUDE.splitlines()
    expected = {}
    for code, error, _ in MISUSE:
        lines.append(code)
        expected[len(lines)] = error
    path = tmp_path / "misuse.py"
    path.write_text("\n".join(lines) + "\n")
    result = run_mypy(path)
    found: dict[int, set[str]] = {}
    for match in re.finditer(r"^.*misuse\.py:(\d+): error: .*\[([a-z-]+)\]$", result.stdout, re.M):
        found.setdefault(int(match[1]), set()).add(match[2])
    assert found == {line: {error} for line, error in expected.items()}, result.stdout

    namespace: dict[str, object] = {}
    exec(MISUSE_PRELUDE, namespace)
    for code, _, exception in MISUSE:
        with pytest.raises(exception):
            exec(code, dict(namespace))


# ---------------------------------------------------------------------------------------------
# The stubs' docs.


def stub_definitions() -> list:
    definitions = []
    for module_name, path in stub_files().items():
        seen: dict[str, int] = {}
        for node in ast.parse(path.read_text()).body:
            if isinstance(node, ast.FunctionDef):
                seen[node.name] = seen.get(node.name, 0) + 1
                node_id = f"{module_name}.{node.name}#{seen[node.name]}"
                definitions.append(pytest.param(node, path, id=node_id))
    return definitions


def numpydoc_sections(doc: str) -> dict[str, list[str]]:
    lines = doc.splitlines()
    sections: dict[str, list[str]] = {}
    current = None
    for index, line in enumerate(lines):
        underline = lines[index + 1].strip() if index + 1 < len(lines) else ""
        if line.strip() and underline == "-" * len(line.strip()):
            current = sections.setdefault(line.strip(), [])
        elif current is not None and not re.fullmatch(r"-+", line.strip()):
            current.append(line)
    return sections


@pytest.mark.parametrize("function, path", stub_definitions())
def test_each_stub_documents_its_parameters_returns_and_errors(function: ast.FunctionDef, path):
    # numpydoc sections, with the parameters in the signature's order.
    doc = ast.get_docstring(function)
    assert doc, "no docstring"
    sections = numpydoc_sections(doc)
    assert {"Parameters", "Returns", "Raises", "Examples"} <= sections.keys(), sorted(sections)
    documented = [m[1] for line in sections["Parameters"] if (m := re.match(r"(\w+) :", line))]
    names = [a.arg for a in function.args.args]
    keyword_only = [a.arg for a in function.args.kwonlyargs]
    assert documented == names + keyword_only
    # A default named in the docs is the signature's default.
    for line in sections["Parameters"]:
        if (m := re.match(r"(\w+) : .*, default (.+)$", line)) is not None:
            if m[1] in keyword_only:
                node = function.args.kw_defaults[keyword_only.index(m[1])]
            else:
                node = function.args.defaults[names.index(m[1]) - len(names)]
            default = ast.literal_eval(node)
            stated = ast.literal_eval(m[2])
            assert (type(stated), stated) == (type(default), default), line
    raised = [line for line in sections["Raises"] if line and not line.startswith(" ")]
    assert raised, "no exception named"
    assert all(re.fullmatch(r"[A-Z]\w+(Error|Interrupt)", name) for name in raised), raised


@pytest.mark.parametrize("function, path", stub_definitions())
def test_stub_examples_run_as_written(function: ast.FunctionDef, path: Path):
    doc = ast.get_docstring(function)
    test = doctest.DocTestParser().get_doctest(doc, {}, function.name, str(path), function.lineno)
    assert test.examples, "no example"
    output: list[str] = []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test, out=output.append)
    assert runner.failures == 0, "".join(output)


@pytest.mark.parametrize("name", ["TransformResult", "FSST", "STFT", "WSST", "CWT"])
def test_class_examples_run_as_written(name):
    path = STUBS / "__init__.pyi"
    node = next(n for n in ast.parse(path.read_text()).body
                if isinstance(n, ast.ClassDef) and n.name == name)
    doc = ast.get_docstring(node)
    test = doctest.DocTestParser().get_doctest(doc, {}, node.name, str(path), node.lineno)
    assert test.examples, "no example"
    output: list[str] = []
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test, out=output.append)
    assert runner.failures == 0, "".join(output)
