// What a signal that ends a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) must not leave behind.
//
// The run's temporary files and folders are listed here as they are made. The signals are
// taken by a thread of their own, which removes everything listed and then lets the signal end
// the process as it would have; the output is put in place under the same lock, so a signal
// either finds the earlier output untouched or comes after the new one is complete, and then
// changes nothing.
#pragma once

#include <mutex>
#include <string>

namespace lptview::interruption {

// Blocks the signals and starts the thread that takes them. Call first in main, before any
// other thread is started, so that every thread inherits the mask.
void takeSignals();

// While held, no signal ends the run: make a temporary file and list it, or put the output in
// place, under it.
std::unique_lock<std::recursive_mutex> hold();

// With the lock held. A folder is removed with what it holds.
void addTemporary(const std::string& path);
void dropTemporary(const std::string& path);
// Removes one listed path (a folder with what it holds) and drops it from the list.
void removeTemporary(const std::string& path);
// With the lock held: the output is in place, and a signal from now on changes nothing.
void outputInPlace();

}  // namespace lptview::interruption
