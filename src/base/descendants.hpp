#pragma once
// The processes a command started, however far they went: a child that
// starts a session of its own leaves its process group, but not the tree
// of parents, once this process takes in the orphans of its descendants.

#include <sys/types.h>

#include <string>
#include <vector>

namespace base::descendants {

/// Makes this process the one that the orphaned descendants are handed to
/// (instead of init), so that each stays in its tree. False where the
/// kernel refuses.
bool adopt_orphans();

/// The processes below `root` by their parents, zombies too, each after its
/// parent; `root` itself is not among them.
std::vector<pid_t> below(pid_t root);

/// Kills every process below this one but `spared` (and what is below it)
/// with SIGKILL and reaps those that are its children, again until none is
/// left: with `adopt_orphans`, the children of a killed process come to
/// this one and are found by the next round.
void end_all(pid_t spared);

/// A variable, unique to this process and this moment, that every process
/// started from here on inherits: "NAME=1". What outlives this process is
/// found by it (see `has_variable`).
std::string mark_environment();

/// Whether the environment process `pid` started with holds `entry` (as
/// made by `mark_environment`). Makes no allocation, so that a process
/// forked from one with several threads may call it.
bool has_variable(pid_t pid, const char* entry);

/// Kills with SIGKILL every process but this one whose environment holds
/// `entry`, again until none is left. Makes no allocation.
void kill_marked(const char* entry);

}  // namespace base::descendants
