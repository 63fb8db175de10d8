// Nothing of its own: a target that only compiles shared precompiled headers
// needs one source.
