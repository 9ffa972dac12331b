# The program's resource directory, as objdump -p prints it, holds a version resource (RT_VERSION,
# type 16) beside the manifest (RT_MANIFEST, 24).
# cmake -DOBJDUMP=... -DPROGRAM=... -P version_resource.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM}: status ${status}")
endif()
string(FIND "${headers}" "The .rsrc Resource Directory section:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} has no resource directory")
endif()
string(SUBSTRING "${headers}" ${at} -1 resources)
foreach(type 0x000010 0x000018)
  if(NOT resources MATCHES "Entry: ID: ${type}, Value")
    message(FATAL_ERROR "no resource of type ${type} in ${PROGRAM}:\n${resources}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: version and manifest resources")
