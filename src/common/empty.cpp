// Keeps the core library non-empty before any application source exists.
