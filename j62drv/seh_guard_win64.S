// LONG J62GuardedCall(VOID (*Routine)(PVOID), PVOID Context)
// Calls Routine(Context) inside a structured exception handler: returns 0 when it returns, or
// the exception code when it raised. The scope table is the one the system's
// __C_specific_handler reads: {begin, end, filter (1 = execute handler), target}.
    .text
    .globl J62GuardedCall
    .def J62GuardedCall; .scl 2; .type 32; .endef
    .seh_proc J62GuardedCall
J62GuardedCall:
    pushq %rbp
    .seh_pushreg %rbp
    subq $32, %rsp
    .seh_stackalloc 32
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
.Lguard_begin:
    callq *%rax
    nop
.Lguard_end:
    xorl %eax, %eax
.Lguard_return:
    addq $32, %rsp
    popq %rbp
    retq
.Lguard_handler:
    // __C_specific_handler unwound to here with the exception code in eax.
    jmp .Lguard_return
    .seh_handler __C_specific_handler, @except
    .seh_handlerdata
    .long 1
    .rva .Lguard_begin
    .rva .Lguard_end
    .long 1
    .rva .Lguard_handler
    .text
    .seh_endproc
