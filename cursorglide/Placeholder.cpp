// Cursor glide library.
