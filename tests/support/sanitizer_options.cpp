// Linked into every program of the sanitised build (see the root CMakeLists.txt): what
// LeakSanitizer is told about the libraries the programs use.

// None of them needs a suppression: dynarmic (and the LLVM and Zydis it links) frees all it
// allocates when the JIT is destroyed. A library's own allocation kept past its teardown would be
// named here, one "leak:" line each, never a pattern that could hide a leak of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "";
}
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
