/*
 * Finds a job's attachment folder under the temporary input folder, and deletes a mail's saved
 * attachment there, removing the folder once it is empty.
 */
#include "exchange/SavedAttachments.h"

#include <QDir>
#include <QFile>

#include "message/Stamp.h"

QString CollectionFolder(const QString& tempInput, const QString& jobId) {
  // A job id that is no stamp gives no folder, so no path is built from any other text.
  if (tempInput.isEmpty() || !IsStamp(jobId)) return QString();
  return tempInput + QLatin1Char('/') + jobId;
}

void DropAttachment(const HandOverData& mail, const QString& tempInput) {
  const QString& name = mail.AttachmentName;
  if (name.isEmpty() || !mail.AttachmentSaved) return;
  // A name with a separator, or "." or "..", could point outside the job's folder, so nothing is
  // deleted.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..") ||
      name == QLatin1String("."))
    return;
  const QString folder = CollectionFolder(tempInput, mail.IdentBase);
  if (folder.isEmpty()) return;
  QFile::remove(folder + QLatin1Char('/') + name);
  QDir().rmdir(folder);  // only when nothing else lies in it
}
