#pragma once

// One launcher per user session: a second start (a double click done twice) must not run
// a second download into the same temporary file. The first launcher holds a named mutex
// for its whole run; a later one finds it taken, brings the first one's window to the
// front and ends.

#include "platform/win/handles.h"

namespace corva {

class TSingleInstance {
 public:
  TSingleInstance();
  // False when another launcher of this session already runs.
  bool IsFirst() const { return FIsFirst; }

 private:
  win::UniqueHandle FMutex;
  bool FIsFirst = true;
};

// Shows the running launcher's window in front; waits a little for it, since the other
// launcher may be between taking the mutex and creating its window.
void BringRunningLauncherToFront();

}  // namespace corva
