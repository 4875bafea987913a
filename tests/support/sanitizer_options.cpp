// Settings the sanitizer runtimes read at start-up; built into every test binary so a
// test behaves the same whoever starts it (CTest, a debugger, by hand). Without the
// sanitizers nobody calls these functions.

#define RP_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

RP_SANITIZER_HOOK const char* __asan_default_options()
{
    return "detect_leaks=1";
}

RP_SANITIZER_HOOK const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Memory that the window system libraries allocate once and keep for the life of the
// process. The program's own allocations are never suppressed here.
RP_SANITIZER_HOOK const char* __lsan_default_suppressions()
{
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libfreetype.so\n";
}
