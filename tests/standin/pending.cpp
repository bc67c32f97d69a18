// Subcommands still to come.
#include "standin.hpp"

namespace standin {

// Each of these calls fail_line, which throws a Failure with "error: not implemented", so none of
// them returns.
int run_forget() { fail_line("not implemented"); }
int run_prune(bool) { fail_line("not implemented"); }
int run_check() { fail_line("not implemented"); }
int run_copy() { fail_line("not implemented"); }
int run_ls() { fail_line("not implemented"); }
int run_find() { fail_line("not implemented"); }
int run_diff() { fail_line("not implemented"); }
int run_dump() { fail_line("not implemented"); }
int run_restore() { fail_line("not implemented"); }

}  // namespace standin
