# Window library and executable. Filled in by the window work.
