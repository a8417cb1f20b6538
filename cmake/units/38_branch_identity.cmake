# The branch identity (code, role, token) that the catalogue lock and the
# cloud branch services read.
tarnu_module(tarnu_branch_identity LAYER services
  SOURCES services/branch_identity.cpp
  DEPS tarnu_database tarnu_protection)
