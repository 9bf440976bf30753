// Build anchor: removed once the library has real sources.
