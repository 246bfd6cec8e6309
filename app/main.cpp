#include <cstdio>

int main()
{
    std::puts("Vok3: the main window is not built yet.");
    return 0;
}
