// Memory the simulated system hands to its callers. Each block remembers
// which function must give it back (LocalFree, CoTaskMemFree or
// SysFreeString), so that a leak or a wrong free shows in tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace tv::sim {

enum class Heap { Local, CoTask, Bstr };

void* allocate(Heap heap, size_t size);
// Frees a block of that heap; false (nothing done) for an unknown pointer or
// a block of the other heap.
bool release(Heap heap, void* p);
// Whether `p` is the start of a live block of that heap.
bool holds(Heap heap, const void* p);

// Copies of a UTF-16 text with its terminator.
char16_t* allocateText(Heap heap, std::u16string_view text);

}  // namespace tv::sim
