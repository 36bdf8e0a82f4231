// WIL's error helpers that this project uses, in the shape of WIL's
// wil/result_macros.h (see wil/resource.h, which includes it, as WIL's does).
#pragma once

// Returns from a function that returns an HRESULT when expr fails.
#define RETURN_IF_FAILED(expr)                 \
    do {                                       \
        const HRESULT hr_ = (expr);            \
        if (FAILED(hr_)) {                     \
            return hr_;                        \
        }                                      \
    } while (0)
