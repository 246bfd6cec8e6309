// Loaded at run time by the library loader's tests.
extern "C" __attribute__((visibility("default"))) int SampleAnswer(int x)
{
    return x * 2 + 1;
}
