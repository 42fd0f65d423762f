# Rebuilds DESTINATION as a copy of SOURCE with the CASCADES (a "|"-separated list of files) added
# to the folder DESTINATION/TRACKER. A file of the same name that SOURCE holds there is replaced.
#   -DSOURCE= -DDESTINATION= -DTRACKER= [-DCASCADES=<file|file...>]
file(REMOVE_RECURSE ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION})
if(IS_DIRECTORY ${SOURCE})
  file(GLOB entries ${SOURCE}/*)
  if(entries)
    file(COPY ${entries} DESTINATION ${DESTINATION})
  endif()
endif()
string(REPLACE "|" ";" cascades "${CASCADES}")
if(cascades)
  file(MAKE_DIRECTORY ${DESTINATION}/${TRACKER})
  file(COPY ${cascades} DESTINATION ${DESTINATION}/${TRACKER})
endif()
