"""Sphinx configuration of quelm's documentation site (built by ./dev docs into out/docs/html)."""

import os
import warnings
from pathlib import Path

import quelm

project = "quelm"
author = "The quelm developers"
copyright = "The quelm developers"
release = quelm.__version__
version = ".".join(release.split(".")[:2])

here = Path(__file__).resolve().parent
root = here.parent

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
    "myst_parser",
    "sphinx_design",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "**.ipynb_checkpoints", "gallery", "parameters_table.rst",
                    "performance_figures.rst", "auto_examples/*.ipynb",
                    "auto_examples/*.py", "auto_examples/*.zip", "auto_examples/*.md5",
                    "auto_examples/*.json"]
templates_path = ["_templates"]

# Every cross-reference must resolve: single backticks are references to Python objects, and a
# name that resolves to nothing fails the build (-W).
default_role = "py:obj"
rst_prolog = ".. currentmodule:: quelm\n"
nitpicky = True
# Types named in prose that this site does not document (no intersphinx: the build is offline).
nitpick_ignore_regex = [
    (r"py:.*", r"(numpy|np|scipy|dask|matplotlib|zarr|soundfile|tqdm)(\..*)?"),
    (r"py:.*", r"(ndarray|array_like|ArrayLike|dtype|callable|Callable|optional|default)"),
]

# The API pages: one page per function or class, generated from the docstrings (the package's
# docstrings are its stubs', python/quelm-stubs).
autosummary_generate = True
autodoc_default_options = {"members": False}
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
numpydoc_class_members_toctree = False
# Examples in the docstrings stay as written (doctest blocks), not plotted.
numpydoc_use_plots = False

# MyST renders docs/maths.md: $...$ and $$...$$ with TeX inside, and anchors for its headings.
myst_enable_extensions = ["dollarmath", "amsmath"]
myst_heading_anchors = 3

# The gallery: every script under gallery/ runs during the build and its figures are kept; an
# example that raises fails the build. Backreferences make each API page list the examples that
# call the function ("Examples using ...").
sphinx_gallery_conf = {
    "examples_dirs": ["gallery"],
    "gallery_dirs": ["auto_examples"],
    "filename_pattern": r"/plot_",
    "ignore_pattern": r"__init__\.py",
    "doc_module": ("quelm",),
    "reference_url": {"quelm": None},
    "backreferences_dir": "api/backreferences",
    "min_reported_time": 5,
    "abort_on_example_error": False,
    "only_warn_on_example_error": False,
    "download_all_examples": False,
    "remove_config_comments": True,
    "matplotlib_animations": False,
    "image_scrapers": ("matplotlib",),
    "within_subsection_order": "FileNameSortKey",
    "show_memory": False,
    # Only what an example prints is shown, not the value of a block's last expression.
    "capture_repr": (),
    "plot_gallery": "True",
}

html_theme = "pydata_sphinx_theme"
html_title = f"quelm {release}"
html_static_path = []
html_show_sourcelink = False
html_theme_options = {
    "navbar_align": "left",
    "show_toc_level": 2,
    "navigation_with_keys": False,
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
    "secondary_sidebar_items": ["page-toc"],
}
html_context = {"default_mode": "light"}

# Figures are drawn off screen, and the examples' warnings about fonts and the like are noise.
os.environ.setdefault("MPLBACKEND", "Agg")
warnings.filterwarnings("ignore", message="Matplotlib is currently using agg")


# An overloaded function's docstring (ifsst, iwsst) is its first form's text, then for each
# further form its call and its text (python/docstrings.py). numpydoc reads one form per
# docstring, so here the function keeps its first form, and each further form is drawn below it
# by the directive ``quelm-later-forms`` (in the API pages' template), as a function entry of its
# own with its call as the signature.
import inspect
import re

from docutils import nodes
from docutils.statemachine import StringList
from numpydoc.docscrape_sphinx import SphinxDocString
from sphinx.util.docutils import SphinxDirective

LATER_FORMS: dict[str, list[tuple[str, str]]] = {}
for _name in quelm.__all__:
    _function = getattr(quelm, _name)
    if not inspect.isroutine(_function) or not _function.__doc__:
        continue
    _first, *_later = re.split(rf"\n\n\n(?={_name}\()", _function.__doc__)
    if _later:
        _function.__doc__ = _first
        LATER_FORMS[f"quelm.{_name}"] = [tuple(text.split("\n\n", 1)) for text in _later]


class LaterForms(SphinxDirective):
    """The further forms of an overloaded function: nothing for the others."""

    required_arguments = 1

    def run(self):
        lines = []
        for call, text in LATER_FORMS.get(self.arguments[0], []):
            lines += [".. rubric:: The other form", "", f".. py:function:: {call}",
                      "   :no-index:", ""]
            rendered = str(SphinxDocString(text, config={"use_plots": False}))
            lines += ["   " + line if line else "" for line in rendered.splitlines()] + [""]
        if not lines:
            return []
        container = nodes.container()
        self.state.nested_parse(StringList(lines, self.get_source_info()[0]),
                                self.content_offset, container)
        return container.children


def setup(app):
    app.add_directive("quelm-later-forms", LaterForms)
