// Sleeps from reset on, for tests of the models on their own.
#include "probe.h"

int main()
{
    finish();
}
