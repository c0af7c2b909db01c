# Read by cpack when it packs (CPACK_PROJECT_CONFIG_FILE): the time stamps of
# the package's files come from SOURCE_DATE_EPOCH, not from the build tree.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TOLVANE_SOURCE_DATE_EPOCH}")
endif()
