#pragma once
// What start-up has done, undone in reverse order: each start-up step that
// has something to undo registers its undo step as soon as it has returned,
// so that a failure at any later point undoes exactly what was done.
#include <functional>
#include <vector>

class UndoSteps {
public:
    UndoSteps() = default;
    UndoSteps(const UndoSteps &) = delete;
    UndoSteps &operator=(const UndoSteps &) = delete;
    // Runs whatever is still registered.
    ~UndoSteps();

    void add(std::function<void()> step);
    // Runs the registered steps, the last registered first, and forgets
    // them. A step never stops the others: an exception leaving it goes to
    // standard error (a std::exception's what() and a line break, anything
    // else as "An error occured in scope guard").
    void runAll() noexcept;

    bool empty() const { return steps_.empty(); }

private:
    std::vector<std::function<void()>> steps_;
};
