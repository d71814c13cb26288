// Where the pollers save the attachments of peer mails: TempInput/<stamp>/<name>,
// one folder per job (for a download, the folder that collects its volumes).
#pragma once

#include <QString>

#include "transport/MailboxPoller.h"

// The folder of job jobId: TempInput/JobId, or empty when there is none (no
// temporary input folder, or no stamp).
QString CollectionFolder(const QString& tempInput, const QString& jobId);
// Deletes the mail's saved attachment (TempInput/IdentBase/name), and its
// folder when that is left empty. Nothing else: an attachment the poller did
// not save for this mail, or a name that is not one plain file name.
void DropAttachment(const HandOverData& mail, const QString& tempInput);
