# The directory editor: its Tcl layer.
ostrel_tests(editor_tcl editor/tcl editor_tcl)
