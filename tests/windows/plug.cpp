// A DLL that a test's helper loads from a build's folder: the helper runs
// code of the build while its own program lies elsewhere.
extern "C" __declspec(dllexport) int quorlinTestPlug() { return 1; }
