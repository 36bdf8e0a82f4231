#include "FpctlOptions.h"

namespace fpctl {

const UnitOption kUnitOptions[2] = {
    {257, GetOption257, L"GetOption257", SetOption257, L"SetOption257"},
    {256, GetOption256, L"GetOption256", SetOption256, L"SetOption256"},
};

const UnitOption* FindUnitOption(unsigned long number) {
    for (const UnitOption& option : kUnitOptions) {
        if (option.number == number) {
            return &option;
        }
    }
    return nullptr;
}

const UnitOption& OtherUnitOption(const UnitOption& option) {
    return &option == &kUnitOptions[0] ? kUnitOptions[1] : kUnitOptions[0];
}

}  // namespace fpctl
