#pragma once

// The interface language of this device. A till reads and writes the main
// device's database, so a language kept there would change every device's
// screens: the choice made on a device (at the sign-in or in the settings)
// is kept in its own data folder instead, and the shop's stored language
// only stands for a device that has not chosen.

#include <QString>

#include "accounting_pos/core/errors.h"

namespace tarnu {

class SettingsService;

// The language this device's screens, boxes and papers speak: the one chosen
// on this device, else the shop's default (through `shop`, or a settings
// service of the current database when none is given), else "ar". Always a
// supported code. A malformed or unreadable device file counts as no choice;
// a failure to read the shop's settings propagates.
QString device_language(SettingsService* shop = nullptr);
inline QString device_language(SettingsService& shop) { return device_language(&shop); }

// The language chosen on this device, empty when it has not chosen.
QString chosen_device_language();

// Keeps `language` (normalised) as this device's own choice. Writes only
// this device's file; throws DeviceLanguageError when it cannot be written,
// and the earlier choice then stays.
void choose_device_language(const QString& language);

// Where the choice is kept: device.json in the data folder.
QString device_language_path();

// The folder the user last saved an export or a paper to on this device
// (kept in the same file), empty when none was chosen yet.
QString remembered_export_folder();
// Keeps `folder` as that folder; a file that cannot be written is let be
// (the next save box then proposes the documents folder again).
void remember_export_folder(const QString& folder);

class DeviceLanguageError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

}  // namespace tarnu
