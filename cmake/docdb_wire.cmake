# The hosted document database's wire: C++ messages and the gRPC client generated at build time
# from the vendored .proto files (proto/), and the few files of src/platform/docdb/hosted/ that
# speak it. Their headers stay out of the unity batches and the precompiled header, so the rest
# of the library never parses them.
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
find_program(PROTOC_PROGRAM protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(DOCDB_PROTO_DIR ${CMAKE_SOURCE_DIR}/proto)
set(DOCDB_WIRE_DIR ${CMAKE_BINARY_DIR}/docdb_wire)
set(DOCDB_PROTOS
  google/api/annotations google/api/client google/api/field_behavior google/api/http
  google/api/launch_stage google/rpc/status google/type/latlng
  google/firestore/v1/aggregation_result google/firestore/v1/bloom_filter google/firestore/v1/common
  google/firestore/v1/document google/firestore/v1/firestore google/firestore/v1/query
  google/firestore/v1/query_profile google/firestore/v1/write)
# Only the service needs client code.
set(DOCDB_SERVICE_PROTO google/firestore/v1/firestore)

set(DOCDB_WIRE_SOURCES)
set(DOCDB_WIRE_HEADERS)
set(DOCDB_PROTO_FILES)
foreach(name ${DOCDB_PROTOS})
  list(APPEND DOCDB_PROTO_FILES ${DOCDB_PROTO_DIR}/${name}.proto)
  list(APPEND DOCDB_WIRE_SOURCES ${DOCDB_WIRE_DIR}/${name}.pb.cc)
  list(APPEND DOCDB_WIRE_HEADERS ${DOCDB_WIRE_DIR}/${name}.pb.h)
endforeach()
list(APPEND DOCDB_WIRE_SOURCES ${DOCDB_WIRE_DIR}/${DOCDB_SERVICE_PROTO}.grpc.pb.cc)
list(APPEND DOCDB_WIRE_HEADERS ${DOCDB_WIRE_DIR}/${DOCDB_SERVICE_PROTO}.grpc.pb.h)

set(DOCDB_PROTO_NAMES)
foreach(name ${DOCDB_PROTOS})
  list(APPEND DOCDB_PROTO_NAMES ${name}.proto)
endforeach()
add_custom_command(
  OUTPUT ${DOCDB_WIRE_SOURCES} ${DOCDB_WIRE_HEADERS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOCDB_WIRE_DIR}
  COMMAND ${PROTOC_PROGRAM} -I ${DOCDB_PROTO_DIR} -I ${PROTOBUF_INCLUDEDIR}
    --cpp_out=${DOCDB_WIRE_DIR} ${DOCDB_PROTO_NAMES}
  COMMAND ${PROTOC_PROGRAM} -I ${DOCDB_PROTO_DIR} -I ${PROTOBUF_INCLUDEDIR}
    --grpc_out=${DOCDB_WIRE_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN} ${DOCDB_SERVICE_PROTO}.proto
  DEPENDS ${DOCDB_PROTO_FILES}
  WORKING_DIRECTORY ${DOCDB_PROTO_DIR}
  COMMENT "Generating the document database's wire code"
  VERBATIM)

# Generated code: no debug information and no warnings of ours; it is not stepped through.
add_library(tolvex_docdb_wire OBJECT ${DOCDB_WIRE_SOURCES})
set_target_properties(tolvex_docdb_wire PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF AUTOMOC OFF)
target_compile_options(tolvex_docdb_wire PRIVATE -g0 -w)
target_include_directories(tolvex_docdb_wire PUBLIC ${DOCDB_WIRE_DIR})
target_link_libraries(tolvex_docdb_wire PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF)

# tolvex_docdb_wire_attach(<target> <sources>...): the sources that speak the wire, built
# without the unity batches and the precompiled header, into <target>.
function(tolvex_docdb_wire_attach target)
  set(sources ${ARGN})
  set_source_files_properties(${sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tolvex_docdb_wire> ${DOCDB_WIRE_HEADERS})
  target_include_directories(${target} PRIVATE ${DOCDB_WIRE_DIR})
  target_link_libraries(${target} PRIVATE PkgConfig::GRPCPP PkgConfig::PROTOBUF)
endfunction()
