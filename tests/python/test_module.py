import quelm


def test_module_docstring():
    assert quelm.__doc__ == "Synchrosqueezed Transform implementations (FSST and WSST)"
