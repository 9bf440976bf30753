"""Generated evaluation scenes of the cut benchmarks: six families of scenes with known masks,
two stroke styles, the case list with its tune / held-out split and the peer's cut."""
