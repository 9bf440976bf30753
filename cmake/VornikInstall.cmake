# cmake --install: the libraries, their public headers under include/vornik/<folder>, the
# programs, and the CMake package Vornik (find_package(Vornik) gives Vornik::Imbrix,
# Vornik::Modara, Vornik::vornik, Vornik::VornikWindow, the window-free cut library Vornik::Cut
# and the interface targets they use).
include(CMakePackageConfigHelpers)

set(VORNIK_PUBLIC_HEADERS
  imbrix genfilename.h imagedir.h ipl.h itconvert.h itfunctions.h itimage.h itimageio.h
         openilimage.h parallel.h progress.h safefile.h tga.h
  meanshift imgsegment.h msimageprocessor.h
  engine kmeans.h lineimg.h refinedcut.h seeds.h segmentimage.h vornik.h
  cut borderseeds.h classiccutter.h cutdefaults.h cutoutputs.h cutpipeline.h cutresult.h
      cutsession.h cutsettings.h cutter.h
  watershed largepages.h watershed.h
  editor coord.h displaywindow.h imagewriter.h secondwindow.h vornikwindow.h)
set(folder "")
foreach(item ${VORNIK_PUBLIC_HEADERS})
  if(NOT item MATCHES "\\.h$")
    set(folder ${item})
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/${folder}/${item}
            DESTINATION ${VORNIK_INSTALL_INCLUDEDIR}/${folder} COMPONENT development)
  endif()
endforeach()

install(TARGETS Imbrix Modara vornik VornikWindow VornikCut OpenCVCore FltkGl ImbrixParallel
        EXPORT VornikTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS VornikMain vornik-cut RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

set(VORNIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vornik)
install(EXPORT VornikTargets NAMESPACE Vornik:: DESTINATION ${VORNIK_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornikConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VornikConfig.cmake
                              INSTALL_DESTINATION ${VORNIK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VornikConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VornikConfig.cmake ${CMAKE_BINARY_DIR}/VornikConfigVersion.cmake
        DESTINATION ${VORNIK_CMAKE_DIR} COMPONENT development)
