// The session service lives in this folder.
