#pragma once
// A program end found deep in the code. It is thrown, never caught but by the
// entry point, so that destructors restore the terminal and flush the console.

namespace zelk {

struct ProgramExit {
  int status;
};

}  // namespace zelk
