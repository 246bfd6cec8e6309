// Host address library.
