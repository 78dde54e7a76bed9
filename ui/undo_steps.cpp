/*
 * Keeps undo closures in a vector used as a stack, emptied at the latest on destruction.
 */
#include "ui/undo_steps.h"

#include "token/scope_guard.h"

#include <utility>

UndoSteps::~UndoSteps() { runAll(); }

void UndoSteps::add(std::function<void()> step) { steps_.push_back(std::move(step)); }

void UndoSteps::runAll() noexcept
{
    while (!steps_.empty()) {
        // Taken off before it runs, so step() may itself call add().
        const std::function<void()> step = std::move(steps_.back());
        steps_.pop_back();
        try {
            step();
        } catch (...) {
            scope_guard_detail::reportEscapedException();
        }
    }
}
