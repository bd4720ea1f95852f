// The resident set a library the simulator links but never calls holds once the program has
// started.
#pragma once

namespace kivo::sim {

// Hands back to the system the pages of LLVM's code that the dynamic loader and LLVM's own
// initialisers touched at start. The CPU engine links LLVM for a disassembler the simulator never
// uses, yet setting it up leaves some 34 MiB of its code resident, half of the whole process.
// Only mappings that hold nothing but the file's own bytes are handed back (never one a write has
// made private), so a page needed later, for LLVM's destructors at exit, comes back from the file
// with the same bytes.
void release_unused_library_code();

// Blocks of a megabyte or more (an uploaded snapshot file, a frame's picture) are mapped on their
// own, and so go back to the system when freed. The C library would otherwise raise that bound to
// the largest block freed so far and keep the next such blocks in its heap, resident after use.
void return_large_blocks_when_freed();

}  // namespace kivo::sim
