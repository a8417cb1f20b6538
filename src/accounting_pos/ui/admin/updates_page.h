#pragma once

// The updates page of the main window: the current version, a check on
// demand, its result and the start of the installation. Its title, version
// caption and buttons are fixed Arabic; what the check says reads in the
// interface language.

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTextEdit;

namespace tarnu {

class Updater;

class UpdatesPage : public QWidget {
  Q_OBJECT

 public:
  UpdatesPage(Updater& updater, Qt::LayoutDirection direction, QWidget* parent = nullptr);

  // The reply of the last manual check that offered an update.
  std::optional<QVariantMap> available_update_data;
  QLabel* update_current_label = nullptr;
  QLabel* update_status_label = nullptr;
  QTextEdit* update_notes = nullptr;
  QPushButton* update_check_btn = nullptr;
  QPushButton* update_install_btn = nullptr;

  void _run_manual_update_check();
  void _render_update_result(const QVariantMap& payload);
  void _render_update_error(const QString& message);
  void _install_available_update();

 private:
  QPointer<Updater> updater_;
};

}  // namespace tarnu
