#pragma once

// Where the launcher's DLLs come from. A program users start from their Downloads folder
// must never load a DLL someone put beside it: the known DLLs are imported as usual (the
// system maps them from System32 whatever lies beside the program), every other system
// DLL is delay-loaded and comes from System32 by its full path when a function of it is
// first called. A program that does not call the function below (the test programs) does
// not link its resolver either: there a delay-loaded DLL is looked up the usual way.

namespace corva::win {

// Call first thing in the program entry, before any delay-loaded function runs: restricts
// every later library load of the process to System32 where Windows can (Windows 8, or 7
// with KB2533623). The delay-load resolver linked with it takes System32's copy by full
// path on every version.
void LoadSystemDllsFromSystem32Only();

}  // namespace corva::win
