/*
 * Turns a StgResult code into a translated sentence for the person using the program, so that a
 * failure raised with a code (in ECompDocError, and from there in ConfigFileError's reason) can be
 * shown in words. Each known code maps to a fixed text in the "StorageResult" translation context,
 * and any other value falls back to a text carrying its number, so every code gets some text.
 */
#include "config/StorageResult.h"

#include <QCoreApplication>

// The switch names each constant of the stg namespace; a code added to StorageResult.h without a
// case here gets the generic text. The lookup runs at call time, so the language is that of the
// translator installed when the error is formatted.
QString StgResultText(StgResult code) {
  switch (code) {
    case stg::kOk: return QCoreApplication::translate("StorageResult", "The operation completed successfully.");
    case stg::kFalse: return QCoreApplication::translate("StorageResult", "The file is not a compound file.");
    case stg::kFail: return QCoreApplication::translate("StorageResult", "Unspecified error.");
    case stg::kInvalidFunction: return QCoreApplication::translate("StorageResult", "The operation is not valid here.");
    case stg::kFileNotFound: return QCoreApplication::translate("StorageResult", "The file or element could not be found.");
    case stg::kPathNotFound: return QCoreApplication::translate("StorageResult", "The path could not be found.");
    case stg::kAccessDenied: return QCoreApplication::translate("StorageResult", "Access denied.");
    case stg::kInsufficientMemory: return QCoreApplication::translate("StorageResult", "There is not enough memory for the operation.");
    case stg::kSeekError: return QCoreApplication::translate("StorageResult", "An error occurred during a seek operation.");
    case stg::kWriteFault: return QCoreApplication::translate("StorageResult", "A disk error occurred during a write operation.");
    case stg::kReadFault: return QCoreApplication::translate("StorageResult", "A disk error occurred during a read operation.");
    case stg::kShareViolation:
      return QCoreApplication::translate("StorageResult", "Access denied because another caller has the file open and locked.");
    case stg::kLockViolation:
      return QCoreApplication::translate("StorageResult", "A lock violation has occurred.");
    case stg::kFileAlreadyExists: return QCoreApplication::translate("StorageResult", "The file already exists.");
    case stg::kInvalidParameter: return QCoreApplication::translate("StorageResult", "Invalid parameter error.");
    case stg::kMediumFull: return QCoreApplication::translate("StorageResult", "There is insufficient space for the operation.");
    case stg::kInvalidHeader: return QCoreApplication::translate("StorageResult", "The compound file header is not valid.");
    case stg::kInvalidName: return QCoreApplication::translate("StorageResult", "The name is not valid.");
    case stg::kInvalidFlag: return QCoreApplication::translate("StorageResult", "Invalid flag error.");
    case stg::kDocfileCorrupt: return QCoreApplication::translate("StorageResult", "The compound file is damaged.");
    case stg::kDocfileTooLarge: return QCoreApplication::translate("StorageResult", "The compound file is too large.");
  }
  // Reached only for a code outside the switch. The cast to an unsigned 32-bit value prints a
  // negative failure code as its bit pattern rather than with a minus sign; width 8, base 16 and
  // '0' padding give eight digits, so code 2 reads "Unknown error 0x00000002.".
  return QCoreApplication::translate("StorageResult", "Unknown error 0x%1.")
      .arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0'));
}
