// A small shared library for the loader tests: it offers one function only.
extern "C" {
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int platform_probe_answer()
{
    return 42;
}
}
