/*
 * Makes a shared object runnable: its interpreter, and the entry point that
 * the kernel jumps to with the process's initial stack (argc, argv, envp,
 * auxv) and the dynamic linker's finaliser in %rdx. It hands main to the C
 * library exactly as the library's own start code does, so the library runs
 * the image's constructors before main, from the image's dynamic section.
 */

	.section .interp, "a"
	.string BE_IMAGE_INTERPRETER

	.text
	.globl _be_image_start
	.hidden _be_image_start
	.type _be_image_start, @function
_be_image_start:
	.cfi_startproc
	.cfi_undefined rip
	xorl %ebp, %ebp			/* the outermost frame */
	movq %rdx, %r9			/* rtld_fini */
	popq %rsi			/* argc */
	movq %rsp, %rdx			/* argv */
	andq $-16, %rsp			/* the ABI's alignment for the call */
	pushq %rax			/* padding, keeps the alignment */
	pushq %rsp			/* stack_end, the seventh argument */
	xorl %r8d, %r8d			/* fini: the library finds the destructors itself */
	xorl %ecx, %ecx			/* init: likewise the constructors */
	leaq _be_image_main(%rip), %rdi
	call *__libc_start_main@GOTPCREL(%rip)
	hlt				/* __libc_start_main does not return */
	.cfi_endproc
	.size _be_image_start, . - _be_image_start

/*
 * main, then the platform's word on the exit status: a request that the
 * platform could not carry out (an item no Deskbar took) fails the program
 * even though main returns 0.
 */
	.type _be_image_main, @function
_be_image_main:
	.cfi_startproc
	pushq %rbx			/* aligns the stack for the calls */
	.cfi_def_cfa_offset 16
	.cfi_offset %rbx, -16
	call *main@GOTPCREL(%rip)	/* argc, argv, envp as they came */
	movl %eax, %edi
	call *_be_program_exit_status@GOTPCREL(%rip)
	popq %rbx
	.cfi_def_cfa_offset 8
	ret
	.cfi_endproc
	.size _be_image_main, . - _be_image_main

	.section .note.GNU-stack, "", @progbits
