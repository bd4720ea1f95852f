// Linked into every program of the sanitised build (see the root CMakeLists.txt): what
// LeakSanitizer is told about the libraries the programs use.

// Unicorn keeps a small allocation of its own past uc_close; it is no leak of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
