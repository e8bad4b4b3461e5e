// The shared library is assembled from the component archives; this file only gives the
// target a source of its own.
