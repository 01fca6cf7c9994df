// Prints the names in the behavior list, the head first, one a line; with "--subscriptions", each
// followed by the event groups of the handler that a search by that name finds.
#include <cstdio>
#include <cstring>

#include "platform/htmlayout/sdk/behavior.h"

int main(int argc, char** argv) {
    const bool subscriptions = argc > 1 && std::strcmp(argv[1], "--subscriptions") == 0;
    for (const htmlayout::behavior* b = htmlayout::behavior::first(); b != nullptr; b = b->next()) {
        if (!subscriptions) {
            std::printf("%s\n", b->name());
            continue;
        }
        const htmlayout::event_handler* found = htmlayout::find_behavior(b->name(), nullptr);
        std::printf("%s 0x%x\n", b->name(), found != nullptr ? static_cast<unsigned>(found->subscription()) : 0u);
    }
    return 0;
}
