#pragma once

// Work that waits on the network (sending to the tax authority, resending)
// runs on a worker thread while its window waits: the window takes no input,
// shows a note saying what it waits for and keeps painting. The call returns
// when the work is done; an error of the work is thrown again here.

#include <QString>
#include <functional>

class QWidget;

namespace tarnu {

void run_while_waiting(QWidget* window, const QString& note, const std::function<void()>& work);

}  // namespace tarnu
