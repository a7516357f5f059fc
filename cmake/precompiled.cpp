// Compiled only to make the libraries' precompiled header.
