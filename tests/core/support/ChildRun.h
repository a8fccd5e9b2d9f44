#pragma once
// Running a call whose fault is to hang or to eat memory without end in a
// child process, so that the fault fails the test in seconds instead of
// holding the run or the machine.

#include <functional>
#include <string>

namespace brenvik::test {

// Runs `body` in a child process and hands back the text it returned. A
// body that throws gives "threw: <what>"; one that runs past `seconds` gives
// "hung"; one that asks for more than 512 MB beyond what the process already
// maps gives "out of memory"; one ended by another signal "ended by signal
// N". The limits only matter when the code under test is broken.
std::string inChild(const std::function<std::string()> &body, unsigned seconds = 30);

// Another program at work on the same files: a child process running `body`,
// then ending. Killed (SIGKILL) and reaped when it goes, also while stopped.
class Child {
public:
    explicit Child(const std::function<void()> &body);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits until the child has stopped itself (stopSelf), as a program
    // stopped with Ctrl+Z in the middle of its work.
    void waitUntilStopped() const;
    // Lets a stopped child go on.
    void resume() const;
    // Ends it now.
    void kill();

private:
    int pid_ = -1;
};

// Stops the calling process with SIGSTOP; for a Child's body.
void stopSelf();

} // namespace brenvik::test
