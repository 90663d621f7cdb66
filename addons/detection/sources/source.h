// What a source of facts is: a function that gathers the facts of one part of the machine and
// appends them. Each platform hands its sources its own SourceContext (source_context_linux.h,
// source_context_windows.h); CMake builds one of the two.
#pragma once

#include "records/fact.h"

namespace kvo::detection {

struct SourceContext;

using Source = void (*)(const SourceContext& context, Facts& facts);

}  // namespace kvo::detection
