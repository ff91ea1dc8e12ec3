// Compiled into every program that uses the installed CMake package: the
// engine's start-up unit registers this directory for "abstract::" names.
extern "C" const char* VtInstalledDataDir() { return VANTREL_PACKAGE_DATA_DIR; }
