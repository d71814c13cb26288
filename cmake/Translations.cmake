# The program in the person's language: translations/kestro_XX.ts, compiled
# by lrelease into kestro_XX.qm and embedded in kestro_ui as the resources
# :/i18n/kestro_XX.qm (ui/Language.cpp loads them).
#
# The target update_translations runs lupdate over every folder whose texts
# reach a person and brings each .ts up to date (then translate the new
# entries with Qt Linguist). kestroctl is not among them: its output is read
# by support people and scripts and stays English; so do the logs.
if(NOT TARGET kestro_ui)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(KESTRO_TRANSLATED_FOLDERS
  ui ui/dialogs engine state exchange transport message archive core config platform app/kestro)
set(KESTRO_TRANSLATED_SOURCES "")
foreach(folder ${KESTRO_TRANSLATED_FOLDERS})
  file(GLOB folder_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(APPEND KESTRO_TRANSLATED_SOURCES ${folder_sources})
endforeach()
file(GLOB KESTRO_TS_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/translations/kestro_*.ts)

# No source locations, so that a .ts changes only when a text does; entries
# whose text left the sources are dropped. The check of the suite
# (scripts/check-translations.py) runs lupdate with the same options but
# keeps such entries, to name them.
set(KESTRO_LUPDATE_OPTIONS -locations none -no-ui-lines -no-obsolete)

qt_add_translations(kestro_ui
  TS_FILES ${KESTRO_TS_FILES}
  SOURCES ${KESTRO_TRANSLATED_SOURCES}
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}
  LUPDATE_OPTIONS ${KESTRO_LUPDATE_OPTIONS}
  RESOURCE_PREFIX /i18n)
