// Prints the names in the behavior list, the head first, one a line.
#include <cstdio>

#include "platform/htmlayout/sdk/behavior.h"

int main() {
    for (const htmlayout::behavior* b = htmlayout::behavior::first(); b != nullptr; b = b->next()) {
        std::printf("%s\n", b->name());
    }
    return 0;
}
