#include "PPItemplate.h"

#include <cstdio>

#include "fatal.h"

PPITEMPLATE::PPITEMPLATE(const char* templateName) : TEMPLATE(templateName) {
    fprintf(stderr, "Initializing PPItemplate object\n");
}

PPITEMPLATE::~PPITEMPLATE() {}

int PPITEMPLATE::extractCore() {
    int n = templateSize;
    if (n <= 0) {
        fprintf(stderr, "the size of template %s is 0!\n", name);
        return coreSize;
    }
    auto isInterface = [this](int i) { return residues[i].flag >= 5; };
    int found = 0;  // runs counted in full; only the first MAX_CORE_NUM are stored
    int i = 0;
    while (i < n) {
        while (i < n && !isInterface(i)) ++i;
        if (i >= n) break;
        int end = i;
        while (end < n && isInterface(end)) ++end;
        // An interior core ends on the first residue after its run; a run reaching
        // the template's end ends on the last residue.
        if (end == n) end = n - 1;
        if (found < MAX_CORE_NUM) {
            CORE& core = cores[found];
            core.minLoopLen = 0;
            core.head = static_cast<short>(i);
            core.tail = static_cast<short>(end);
            core.type = 2;
            core.length = static_cast<short>(end - i + 1);
            core.localLinkNum = core.leftLinkNum = core.rightLinkNum = 0;
        }
        ++found;
        i = end + 1;
    }
    if (found > MAX_CORE_NUM)
        fatalErrorLogged(config, "fatal error:coreSize (%d) is beyond the allowed %d\n", found, MAX_CORE_NUM);
    coreSize = found;
    assignCoreIndices();
    return coreSize;
}
