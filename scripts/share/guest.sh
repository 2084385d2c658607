guest_suite() { skip_case "the kernel-client guest is not built yet"; }
