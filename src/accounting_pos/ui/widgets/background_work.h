#pragma once

// Work that waits on the network (sending to the tax authority, resending)
// runs on a worker thread while its window waits: it shows a note saying
// what it waits for and keeps painting; what the user types meanwhile is
// held and handed on afterwards (see link_wait.h). `actions` (the controls
// that would start the work again) are off meanwhile, so a second press
// made during the wait starts nothing. The call returns when the work is
// done; an error of the work is thrown again here.

#include <QString>
#include <functional>

class QWidget;

namespace tarnu {

void run_while_waiting(QWidget* window, const QString& note, const std::function<void()>& work,
                       QWidget* actions = nullptr);

}  // namespace tarnu
