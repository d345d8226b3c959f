# Checks the folders of DadavEvoZir/ against the targets the build declares for them:
#   cmake -DSOURCE_DIR=<source> -DFOLDERS_FILE=<build>/zuvedo-folders.cmake -P cmake/CheckFolders.cmake
# FOLDERS_FILE is written by CMakeLists.txt: ZUVEDO_FOLDERS lists the folders, and
# ZUVEDO_DEPENDS_<folder> the folders (and `include` for include/) its target links.
# Fails when
#   - a folder with sources or headers has no target (its files would be built by no one),
#   - two folders hold a header of the same name (a bare include would be ambiguous),
#   - a quoted #include names no header of the library,
#   - a file includes a header of a folder its own folder's target does not link directly,
#   - the folders' includes or declared links form a cycle,
#   - a folder declares periphery/ (what no export reaches) as a dependency.
# The compiler only stops includes of folders a target cannot reach at all; this also
# stops those reached through another folder's links, so that the declared links stay
# the true picture of who needs whom.
cmake_minimum_required(VERSION 3.24)
if(NOT SOURCE_DIR OR NOT FOLDERS_FILE)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DFOLDERS_FILE=... -P CheckFolders.cmake")
endif()
include(${FOLDERS_FILE})
set(root ${SOURCE_DIR}/DadavEvoZir)
set(problems)

# shared/ is the shared library's own unit: it includes nothing and no one includes it.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${root}/${entry} AND NOT entry STREQUAL "shared" AND NOT entry IN_LIST ZUVEDO_FOLDERS)
    file(GLOB files ${root}/${entry}/*.h ${root}/${entry}/*.cpp)
    if(files)
      list(APPEND problems "DadavEvoZir/${entry}/ has no target: add it to the folders in CMakeLists.txt")
    endif()
  endif()
endforeach()

# Which folder each header name belongs to.
set(folders_and_include ${ZUVEDO_FOLDERS} include)
foreach(folder ${folders_and_include})
  if(folder STREQUAL "include")
    file(GLOB headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
  else()
    file(GLOB headers RELATIVE ${root}/${folder} ${root}/${folder}/*.h)
  endif()
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(DEFINED owner_${key})
      list(APPEND problems "${header} is in both ${owner_${key}}/ and ${folder}/")
    else()
      set(owner_${key} ${folder})
    endif()
  endforeach()
endforeach()

# The folders each folder includes.
foreach(folder ${ZUVEDO_FOLDERS})
  set(includes_${folder})
  file(GLOB files RELATIVE ${root} ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${root}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      if(NOT DEFINED owner_${key})
        list(APPEND problems "DadavEvoZir/${file} includes \"${header}\", which is no header of the library")
        continue()
      endif()
      set(target ${owner_${key}})
      if(target STREQUAL folder)
        continue()
      endif()
      list(APPEND includes_${folder} ${target})
      if(NOT target IN_LIST ZUVEDO_DEPENDS_${folder})
        list(APPEND problems
             "DadavEvoZir/${file} includes ${target}/${header}, but ${folder}/ does not declare ${target}/ as a dependency")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES includes_${folder})
endforeach()

foreach(folder ${ZUVEDO_FOLDERS})
  if("periphery" IN_LIST ZUVEDO_DEPENDS_${folder})
    list(APPEND problems "${folder}/ declares periphery/, which no folder may need")
  endif()
endforeach()

# Cycles in the includes and the declared links together: take away, again and again, the
# folders that need none of the folders left, or that none of them needs; what is left
# lies on a cycle.
foreach(folder ${ZUVEDO_FOLDERS})
  set(needs_${folder} ${includes_${folder}} ${ZUVEDO_DEPENDS_${folder}})
  list(REMOVE_ITEM needs_${folder} ${folder})
endforeach()
set(left ${ZUVEDO_FOLDERS})
set(progress TRUE)
while(left AND progress)
  set(progress FALSE)
  set(still)
  foreach(folder ${left})
    set(needs FALSE)
    set(needed FALSE)
    foreach(other ${left})
      if(other IN_LIST needs_${folder})
        set(needs TRUE)
      endif()
      if(folder IN_LIST needs_${other})
        set(needed TRUE)
      endif()
    endforeach()
    if(needs AND needed)
      list(APPEND still ${folder})
    else()
      set(progress TRUE)
    endif()
  endforeach()
  set(left ${still})
endwhile()
if(left)
  set(edges)
  foreach(folder ${left})
    foreach(other ${needs_${folder}})
      if(other IN_LIST left)
        list(APPEND edges "${folder} -> ${other}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  list(JOIN edges ", " edges)
  list(JOIN left ", " names)
  list(APPEND problems "the folders ${names} need each other in a cycle: ${edges}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "folder check failed:\n  ${text}")
endif()
list(LENGTH ZUVEDO_FOLDERS count)
message(STATUS "folder check: ${count} folders, no cycle, every include declared")
