// The name of a file written beside its final name before it takes that name: the module's
// partial files and the platform's own replacements share it, so that whoever opens the folder
// next knows a stale one by name.
#pragma once

// "<anything>.filvex-<process>-<suffix>", hidden by its leading dot: the process tells whether
// the file's writer still runs.
inline constexpr char kPartialNameMark[] = ".filvex-";
// The characters after the process and its "-", which keep one process's files apart.
inline constexpr int kPartialSuffixLength = 6;
