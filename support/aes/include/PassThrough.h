// A trivial pass-through that the cipher module offers with its other operations.
// Stateless; safe on any number of threads.
#pragma once

// Returns second unchanged; first is ignored.
void* ReturnSecondArgument(void* first, void* second);
